// The registry in which components record their classes and type libraries: a text file of
// "key=value" lines. Its location is $KVX_REGISTRY, or $XDG_DATA_HOME/kvxhart/registry
// (~/.local/share/kvxhart/registry) when that is not set. Writes replace the file whole
// (comm/File.h), so a failed write never truncates the registry.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kvx::registry {

std::string Location();

// The whole registry; an empty map when the file does not exist. A HostError when the file
// cannot be read or is damaged.
std::map<std::string, std::string> Load();

// Sets the given keys (one transaction).
void Set(const std::map<std::string, std::string>& entries);
// Removes exactly the keys that start with one of the prefixes (one transaction).
void Remove(const std::initializer_list<std::string_view>& prefixes);
// The value of one key, or "" when it is absent.
std::string Get(std::string_view key);

}  // namespace kvx::registry
