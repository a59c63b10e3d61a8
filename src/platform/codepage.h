// Console output: conversion from the Korean code page 949 (Windows' Korean ANSI code page) to UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelsor::platform {

// The bytes converted from code page 949, or nothing when the conversion fails.
std::optional<std::string> decode_cp949(std::string_view bytes);

// Output of another program: UTF-8 as it is, else the Korean code page 949, else UTF-8 with U+FFFD.
std::string decode_output(std::string_view bytes);

}  // namespace pelsor::platform
