// Finding items by what a person knows of them: the item list (names, labels, units, access,
// filtered by a text), and the closest names to one that does not exist.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "hostapp/Requests.h"

namespace kvx::hostapp {

class Session;

// Up to `count` names of `kind` closest to `wanted` (ignoring case), closest first.
std::vector<std::string> ClosestNames(Session& session, int32_t kind, const std::string& wanted, size_t count = 3);

// "; did you mean A, B or C?" for an unknown name of `kind`, or "" when nothing is close.
// In the language asked for (English, German, French, Italian).
std::string DidYouMean(Session& session, int32_t kind, const std::string& wanted, const std::string& lang = "en");

// The item of `kind` that `text` names: an item of that name, else the one item of the kind
// whose label in `lang` (or in English) is `text`, in any case. An InputError otherwise: the
// items that carry the label, with the menus that show them, or the closest names.
// "no variable named 'TEXT'; did you mean ...?" (menu, method) in the language asked for.
std::string NoneNamed(Session& session, int32_t kind, const std::string& text, const std::string& lang);
std::string ItemNamed(Session& session, int32_t kind, const std::string& text, const std::string& lang);

// For each item a menu shows, the labels of the menus on the way to it ("Online > OUTPUT >
// TIME CONSTANT" without the item's own label): from root_menu first, then from the offline
// menu, then from menus no menu shows; the first way found.
std::map<std::string, std::string> MenuPaths(Session& session, const std::string& lang);

// Whether a method is there for the user: a menu offers it, or it carries a help text of its
// own; the others are actions the description runs on edits and aborts.
bool ForTheUser(Session& session, const std::string& method, const std::map<std::string, std::string>& paths);

// The items of the kinds named (variables, menus, methods, commands; all when none) whose name or
// label holds every word of the one text given.
void ListItems(const ListRequest& request, std::ostream& out);

}  // namespace kvx::hostapp
