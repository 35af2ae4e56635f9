// Finding items by what a person knows of them: `ddhost list` (names, labels, units, access,
// filtered by a text), and the closest names to one that does not exist.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvx::hostapp {

class Session;
struct Options;

// Up to `count` names of `kind` closest to `wanted` (ignoring case), closest first.
std::vector<std::string> ClosestNames(Session& session, int32_t kind, const std::string& wanted, size_t count = 3);

// "; did you mean A, B or C?" for an unknown name of `kind`, or "" when nothing is close.
std::string DidYouMean(Session& session, int32_t kind, const std::string& wanted);

// ddhost list [variables|menus|methods|commands] [TEXT].
int ListCommand(const Options& options, std::ostream& out);

}  // namespace kvx::hostapp
