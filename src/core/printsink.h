#pragma once
// Where the engine's diagnostic lines go: standard output, or a text buffer
// of the calling thread. A parallel step collects each link's lines in its
// own buffer and prints the buffers afterwards in link order, so the output
// is the one a step of one link after the other gives.

#include <string>
#include <string_view>

// Writes line and a newline to the calling thread's buffer when one is set,
// else to standard output, flushed.
void printLine(std::string_view line);

// While it lives, the calling thread's lines are appended to text.
class PrintCapture {
public:
    explicit PrintCapture(std::string& text);
    ~PrintCapture();
    PrintCapture(const PrintCapture&) = delete;
    PrintCapture& operator=(const PrintCapture&) = delete;

private:
    std::string* previous;
};
