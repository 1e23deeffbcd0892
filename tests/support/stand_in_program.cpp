// A small Windows program that stands in for another in the tests (an installer, a planted
// rundll32.exe): it writes its mark to the file named by its one argument, or to "ran" in its
// working folder when it has another number of them. Tests patch the mark in a copy to tell
// two programs apart.
#include <windows.h>

#include <cstring>

const char MARK[] = "kesa stand-in: genuine";

int main(int argc, char** argv) {
  const char* report = argc == 2 ? argv[1] : "ran";
  HANDLE file = CreateFileA(report, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, MARK, static_cast<DWORD>(std::strlen(MARK)), &written, nullptr);
  CloseHandle(file);
  return 0;
}
