// drive-channel-scenario: hands the harness its one scenario.
#include "scenario/drive/drive_channel.h"
#include "scenario/harness.h"

int main(int argc, char** argv) {
  return qor::scenario::harness_main(
      argc, argv, {{"drive_channel_slot_through_the_real_socket", [] {
                      qor::scenario::drive_channel_slot_through_the_real_socket();
                    }}});
}
