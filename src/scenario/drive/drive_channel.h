// The drive-channel scenario, drive_channel_slot_through_the_real_socket: it
// stands up the seed map and the drive hub in this process, registers a mock
// shell adapter, drives the qor executable through the drive-channel
// sequence, breaks and renews the shell's link, and fails (throws
// ScenarioFailure) at the first check that does not hold.
#ifndef QOR_SCENARIO_DRIVE_DRIVE_CHANNEL_H_
#define QOR_SCENARIO_DRIVE_DRIVE_CHANNEL_H_

namespace qor::scenario {

// The body the harness runs: the scenario against the qor executable that
// this build made. Sets QOR_HOME for the rest of the process.
void drive_channel_slot_through_the_real_socket();

}  // namespace qor::scenario

#endif  // QOR_SCENARIO_DRIVE_DRIVE_CHANNEL_H_
