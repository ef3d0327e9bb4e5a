// pelltrace: sends one trace line per argument (or per line of standard
// input), for checking a viewer or tracing from scripts. --raw sends the text
// without the "VELKOR: " prefix.
#include <cstdio>
#include <iostream>
#include <string>

#include "trace/TraceLine.h"

int main(int argc, char** argv) {
  bool raw = false;
  int first = 1;
  if (argc > 1 && std::string(argv[1]) == "--raw") {
    raw = true;
    first = 2;
  }
  auto send = [raw](const std::string& text) {
    if (raw)
      trace::SendPrefixedLine(text);
    else
      TraceLine("%s", text.c_str());
  };
  if (first < argc) {
    for (int i = first; i < argc; ++i) send(argv[i]);
    return 0;
  }
  for (std::string line; std::getline(std::cin, line);) send(line);
  return 0;
}
