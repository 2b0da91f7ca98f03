#pragma once
// Captures what the library writes on standard output during a call.

#include <gtest/gtest.h>

#include <string>
#include <utility>

template <typename F>
auto captured(F&& call) {
    testing::internal::CaptureStdout();
    auto result = call();
    std::string text = testing::internal::GetCapturedStdout();
    return std::make_pair(result, text);
}

template <typename F>
std::string capturedText(F&& call) {
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}
