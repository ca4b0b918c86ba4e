// PMWARDEN_REQUIRE(condition): a contract the caller must keep, as the REQUIRES comments say.
// Builds with PMWARDEN_CHECK_CONTRACTS (Debug and sanitizer builds) stop at once where one is
// broken; elsewhere (Release, PMWARDEN.COM) the check costs nothing and the condition is not
// evaluated.
#pragma once

#if defined(PMWARDEN_CHECK_CONTRACTS)
#define PMWARDEN_REQUIRE(condition) ((condition) ? static_cast<void>(0) : __builtin_trap())
#else
#define PMWARDEN_REQUIRE(condition) static_cast<void>(sizeof(condition))
#endif
