// The cookie an X server wants, from the authority file of the user (XAUTHORITY, or
// ~/.Xauthority), read and parsed here rather than through libXau so that a file that is
// not one (a FIFO, a device, a huge or endless file) costs no wait.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pmwarden {

struct X11Cookie {
  std::string name;  // the protocol: MIT-MAGIC-COOKIE-1
  std::string data;
};

// The address families of the authority file.
inline constexpr uint16_t kX11FamilyInternet = 0;
inline constexpr uint16_t kX11FamilyInternet6 = 6;
inline constexpr uint16_t kX11FamilyLocal = 256;
inline constexpr uint16_t kX11FamilyWild = 65535;

// The first MIT-MAGIC-COOKIE-1 record of the authority file's bytes that is for this family,
// address and display number (a wild family matches any address; an empty number any
// display); nothing when none is, or the bytes end inside a record.
std::optional<X11Cookie> findX11Cookie(const std::string& file, uint16_t family,
                                       const std::string& address, const std::string& number);

// The authority file's bytes: XAUTHORITY, or .Xauthority in HOME. Only a regular file of at
// most 1 MB is read, without following a link in its last place and without waiting on a
// FIFO; anything else counts as no file.
std::optional<std::string> readX11AuthorityFile();

}  // namespace pmwarden
