// Keeps Wine's desktop process alive: Wine starts it on demand for the first
// program that needs it, hands it that program's output, and ends it a few
// seconds after the last user leaves; a test runner would then wait on that
// output. This program is the desktop's first and lasting user. It says
// "ready" on its standard output once the desktop is up, then sleeps until
// the session ends it (cmake/windows/wine-session.sh).
#include <windows.h>

#include <cstdio>

int main() {
  GetDesktopWindow();
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}
