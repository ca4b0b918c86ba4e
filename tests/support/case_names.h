// Names for the cases of parameterised suites, so that a failure reads as the case it is.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "support/fake_platform.h"

namespace pmwarden::testing {

// `text` as a test name: letters, digits and `_` kept, a space as `_`, any other byte as `x`
// and its two hex digits; "empty" for no text.
std::string caseName(std::string_view text);
// `text` in double quotes, every byte but printable ASCII as \xHH: safe on any terminal.
std::string shown(std::string_view text);

const char* nameOf(FileStatus status);
const char* nameOf(RequestKind kind);

// The name generator for INSTANTIATE_TEST_SUITE_P, from `describe(param)`, which the suite's
// file defines beside its case type.
struct CaseNames {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return caseName(describe(info.param));
  }
};

}  // namespace pmwarden::testing
