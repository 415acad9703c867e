// The scenario body of a build that has no qor executable to drive: it fails,
// so that the program never reports a pass it has not earned.
#include "scenario/drive/drive_channel.h"
#include "scenario/failure.h"

namespace qor::scenario {

void drive_channel_slot_through_the_real_socket() {
  fail("this build has no qor executable for the scenario to drive");
}

}  // namespace qor::scenario
