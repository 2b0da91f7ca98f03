#include "core/printsink.h"

#include <iostream>

namespace {

// The buffer of the thread's current capture; none outside a capture.
thread_local std::string* captured = nullptr;

}  // namespace

void printLine(std::string_view line) {
    if (captured == nullptr) {
        std::cout << line << std::endl;
        return;
    }
    captured->append(line);
    captured->push_back('\n');
}

PrintCapture::PrintCapture(std::string& text) : previous(captured) { captured = &text; }

PrintCapture::~PrintCapture() { captured = previous; }
