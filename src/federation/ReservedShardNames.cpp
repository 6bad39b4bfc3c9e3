/*
 * Scans one fixed list of names for the first that occurs anywhere inside a shard name.
 */
#include "federation/ReservedShardNames.h"

#include "common/Text.h"

namespace corvith::ReservedShardNames {

const std::vector<std::string>& All() {
  // Static, so the pointers FindIn hands out stay valid after it returns.
  static const std::vector<std::string> names = {
      "Atlantic", "Europa",  "Chesapeake", "Great Lakes", "Pacific", "Catskills", "Lake Superior",
      "Napa Valley", "Baja", "Sonoma",     "Origin",      "Siege Perilous", "Mugen", "Yamato",
      "Asuka",    "Wakoku",  "Hokuto",     "Izumo",       "Sakura",  "Mizuho",    "Formosa",
      "Arirang",  "Balhae",  "Oceania",    "Drachenfels", "Legends", "Lake Austin"};
  return names;
}

const std::string* FindIn(std::string_view shardName) {
  // List order decides, not position in the text: "Legends of Sonoma" yields "Sonoma".
  for (const auto& name : All())
    if (Text::ContainsIgnoreCase(shardName, name)) return &name;
  return nullptr;
}

}  // namespace corvith::ReservedShardNames
