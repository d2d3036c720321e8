#pragma once
// Asio through one door. Asio picks its handler allocator from macros of the standard
// library; a file that included Asio before any standard header would pick another one
// than the rest (memory taken with new in one place, given back with free in another).
// So every file that uses Asio includes this header, never Asio directly.

// clang-format off
#include <cstddef>
#include <cstdlib>
#include <asio.hpp>
#include <asio/ssl.hpp>
// clang-format on
