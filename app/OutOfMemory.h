// What both programs do when memory runs out: a line or a table larger
// than memory ends the run with one line on stderr and status 1, instead
// of an abort. What was printed before it is kept.

#pragma once

#include <cstdlib>
#include <iostream>
#include <new>

#include <unistd.h>

// Installs the handler; name is the program's, for the message.
template <const char* kMessage>
void endWhenOutOfMemory() {
  std::set_new_handler([] {
    std::cout.flush();
    [[maybe_unused]] ssize_t written = write(
        STDERR_FILENO, kMessage, std::char_traits<char>::length(kMessage));
    std::_Exit(1);
  });
}
