// std::bit_cast where the standard library has it. Emscripten's libc++ 13
// lacks it; the compiler's builtin, which std::bit_cast is made of, serves
// there, constexpr alike.
#pragma once

#include <bit>
#include <type_traits>

#if defined(__cpp_lib_bit_cast)
using std::bit_cast;
#else
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  static_assert(sizeof(To) == sizeof(From), "bit_cast between types of other sizes");
  static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>,
                "bit_cast of a type that is not trivially copyable");
  return __builtin_bit_cast(To, from);
}
#endif
