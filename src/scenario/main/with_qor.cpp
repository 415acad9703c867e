// The scenario body against the qor executable that this build made; its
// path is fixed at build time (QOR_EXE_PATH), never looked up at run time.
#include "scenario/drive/drive_channel.h"

#ifndef QOR_EXE_PATH
#error "QOR_EXE_PATH must name the qor executable of this build"
#endif

namespace qor::scenario {

void drive_channel_slot_through_the_real_socket() {
  run_drive_channel({QOR_EXE_PATH, end_daemon_process});
}

}  // namespace qor::scenario
