// The description dump: every item's attributes under one configuration.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "hostapp/files/Json.h"
#include "hostapp/session/Session.h"

namespace kvx::hostapp {

// What a validity call returned, per item in creation order.
struct Validities {
    std::vector<std::pair<std::string, bool>> items;
};

// Names of the registered items of one kind, in creation order.
std::vector<std::string> ItemNames(Session& session, int32_t kind);

// Makes the whole dump on a fresh session (InitAll done, nothing else).
void WriteDump(std::ostream& out, Session& session, const Config& config);

// The sections, each an array of the items of one kind in creation order.
void WriteVariables(JsonWriter& w, Session& session, const Validities& validity);
void WriteCommands(JsonWriter& w, Session& session);
void WriteMenus(JsonWriter& w, Session& session);
void WriteMethods(JsonWriter& w, Session& session, const Validities& validity);
void WriteRelations(JsonWriter& w, Session& session);
void WriteArrays(JsonWriter& w, Session& session);
void WriteCollections(JsonWriter& w, Session& session);

}  // namespace kvx::hostapp
