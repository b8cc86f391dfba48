// docs/protocol.md against the protocol's tables: every message, record and event the code
// describes has its section in the document, with the same keys in the same order and the same
// types, so the document cannot drift from what is sent.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/net/delta.hpp"
#include "core/net/schema.hpp"

namespace tarvex::net {
namespace {

// The names the document gives the records, events and enums a field can hold.
template <class T>
struct Named {
  std::string_view name;
};
inline constexpr auto kTypeNames = std::tuple{
    Named<Team>{"Team"},
    Named<Category>{"Category"},
    Named<FireMode>{"FireMode"},
    Named<RoomState>{"RoomState"},
    Named<RoomPlayer>{"RoomPlayer"},
    Named<PlayerState>{"PlayerState"},
    Named<tarvex::Snapshot>{"Snapshot"},
    Named<InputState>{"InputState"},
    Named<MovementParams>{"MovementParams"},
    Named<BulletState>{"bullet"},
    Named<MatchEvent>{"MatchEvent"},
    Named<MatchResult>{"MatchResult"},
};

template <class T>
inline constexpr bool kIsVector = false;
template <class T>
inline constexpr bool kIsVector<std::vector<T>> = true;

// How the document names a type in its Type column.
template <class T>
std::string type_text() {
  if constexpr (kIsOptional<T>) {
    return type_text<typename T::value_type>() + " or null";
  } else if constexpr (kIsVector<T>) {
    return "array of " + type_text<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, Vec2>) {
    return "2D vector";
  } else if constexpr (std::is_same_v<T, float>) {
    return "real";
  } else if constexpr (std::is_same_v<T, double>) {
    return "64-bit real";
  } else if constexpr (std::is_unsigned_v<T>) {
    return "unsigned " + std::to_string(8 * sizeof(T)) + "-bit";
  } else {
    // A type missing from kTypeNames does not compile here: name it for the document.
    return std::string(std::get<Named<T>>(kTypeNames).name);
  }
}

// One row of a table: the key column (backticks dropped), the type column, and the version
// that brought the key, which the document gives by starting the meaning with "Version 5:".
struct Row {
  std::string key;
  std::string type;
  Version since = Version::V4;
  friend bool operator==(const Row&, const Row&) = default;
};

constexpr std::string_view kVersion5Mark = "Version 5:";

// A record's table as the code describes it.
template <class T>
std::vector<Row> rows_of() {
  std::vector<Row> rows;
  std::apply(
      [&](const auto&... entry) {
        [[maybe_unused]] const auto add = [&](const auto& e) {
          using E = std::remove_cvref_t<decltype(e)>;
          using Member = std::remove_cvref_t<decltype(std::declval<T>().*(e.member))>;
          if constexpr (kIsField<E>) {
            rows.push_back({std::string(e.key), type_text<Member>(), e.since});
          } else if constexpr (kIsSpliced<E>) {
            rows.push_back({"the keys of " + type_text<Member>(), type_text<Member>()});
          } else {
            rows.push_back({"the value", type_text<Member>()});
          }
        };
        (add(entry), ...);
      },
      Record<T>::fields);
  if (rows.empty()) rows.push_back({"none", ""});
  return rows;
}

using Sections = std::map<std::string, std::vector<Row>>;

template <class V, std::size_t... I>
void add_alternatives(Sections& sections, std::index_sequence<I...>) {
  (sections.emplace(std::string(Variant<V>::names[I]), rows_of<std::variant_alternative_t<I, V>>()),
   ...);
}
template <class V>
void add_variant(Sections& sections) {
  add_alternatives<V>(sections, std::make_index_sequence<std::variant_size_v<V>>{});
}

// Every table of the protocol, by the name its section carries in the document.
Sections code_sections() {
  Sections sections;
  add_variant<ClientMessage>(sections);
  add_variant<ServerMessage>(sections);
  add_variant<MatchEvent>(sections);
  add_variant<MatchResult>(sections);
  sections.emplace("InputState", rows_of<InputState>());
  sections.emplace("RoomState", rows_of<RoomState>());
  sections.emplace("RoomPlayer", rows_of<RoomPlayer>());
  sections.emplace("Snapshot", rows_of<tarvex::Snapshot>());
  sections.emplace("PlayerState", rows_of<PlayerState>());
  sections.emplace("MovementParams", rows_of<MovementParams>());
  // Version 5's snapshots have a writer and reader of their own, with their own key list.
  std::vector<Row> delta;
  for (const DeltaKey& k : kDeltaKeys) {
    delta.push_back({std::string(k.key), std::string(k.type), Version::V5});
  }
  sections.emplace("delta", std::move(delta));
  return sections;
}

std::string trim(std::string_view s) {
  const auto begin = s.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = s.find_last_not_of(" \t");
  std::string out;
  for (const char c : s.substr(begin, end - begin + 1)) {
    if (c != '`') out += c;
  }
  return out;
}

// The document's tables, as its "Reading the tables" section defines them: a heading
// "#### `name`" opens a section; its table's rows give the key and the type in their first two
// columns. A table's header and rule rows are not rows.
Sections document_sections(std::string_view text, std::vector<std::string>& repeated) {
  Sections sections;
  std::vector<Row>* current = nullptr;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("#")) {
      current = nullptr;
      if (!line.starts_with("#### `")) continue;
      const std::string name = trim(std::string_view(line).substr(5));
      const auto [it, fresh] = sections.emplace(name, std::vector<Row>{});
      if (!fresh) repeated.push_back(name);
      current = &it->second;
      continue;
    }
    if (!current || !line.starts_with("|")) continue;
    std::vector<std::string> cells;
    std::size_t from = 1;
    for (auto bar = line.find('|', from); bar != std::string::npos; bar = line.find('|', from)) {
      cells.push_back(trim(std::string_view(line).substr(from, bar - from)));
      from = bar + 1;
    }
    if (cells.size() < 2 || cells[0] == "Key" || cells[0].starts_with("---")) continue;
    const bool newer = cells.size() > 2 && cells[2].starts_with(kVersion5Mark);
    current->push_back({cells[0], cells[1], newer ? Version::V5 : Version::V4});
  }
  return sections;
}

std::string read_document() {
  std::ifstream in(std::string(TARVEX_SOURCE_DIR) + "/docs/protocol.md");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ProtocolDocument, ListsEveryMessageFieldAndTypeTheCodeHas) {
  const std::string text = read_document();
  ASSERT_FALSE(text.empty()) << "docs/protocol.md is missing or empty";
  std::vector<std::string> repeated;
  const Sections document = document_sections(text, repeated);
  for (const auto& name : repeated) ADD_FAILURE() << "`" << name << "` has two sections";

  for (const auto& [name, code] : code_sections()) {
    const auto found = document.find(name);
    if (found == document.end()) {
      ADD_FAILURE() << "`" << name << "` has no \"#### `" << name << "`\" section";
      continue;
    }
    const auto& doc = found->second;
    for (std::size_t i = 0; i < std::max(code.size(), doc.size()); ++i) {
      if (i >= doc.size()) {
        ADD_FAILURE() << name << ": field `" << code[i].key << "` is missing from the document";
      } else if (i >= code.size()) {
        ADD_FAILURE() << name << ": the document lists `" << doc[i].key
                      << "`, which the code does not have";
      } else if (code[i].key != doc[i].key) {
        ADD_FAILURE() << name << ": field " << i + 1 << " is `" << code[i].key
                      << "` in the code but `" << doc[i].key << "` in the document";
      } else if (code[i].type != doc[i].type) {
        ADD_FAILURE() << name << ": field `" << code[i].key << "` is " << code[i].type
                      << " in the code but " << doc[i].type << " in the document";
      } else if (code[i].since != doc[i].since) {
        ADD_FAILURE() << name << ": field `" << code[i].key << "` is of version "
                      << static_cast<int>(code[i].since) << " in the code but "
                      << static_cast<int>(doc[i].since) << " in the document (a version-5 key's"
                      << " meaning starts \"" << kVersion5Mark << "\")";
      }
    }
  }
  const Sections code = code_sections();
  for (const auto& [name, rows] : document) {
    if (!code.contains(name)) {
      ADD_FAILURE() << "the document describes `" << name << "`, which the code does not have";
    }
  }
}

// The check itself: a table that differs from the code is reported by message and field.
TEST(ProtocolDocument, ReadsTheTableFormat) {
  std::vector<std::string> repeated;
  const auto sections = document_sections(R"(
#### `ping`
| Key | Type | Meaning |
|---|---|---|
| `sent` | 64-bit real | the client's clock |
| `seq` | unsigned 64-bit | Version 5: a later key |
Text between tables is not a row.
## Another part
| `stray` | string | outside any section |
#### `left_room`
| Key | Type | Meaning |
|---|---|---|
| none | | |
#### `ping`
)",
                                          repeated);
  EXPECT_EQ(sections.at("ping"),
            (std::vector<Row>{{"sent", "64-bit real"}, {"seq", "unsigned 64-bit", Version::V5}}));
  EXPECT_EQ(repeated, std::vector<std::string>{"ping"});
  EXPECT_EQ(sections.at("left_room"), (std::vector<Row>{{"none", ""}}));
  EXPECT_EQ(code_sections().at("ping"), (std::vector<Row>{{"sent", "64-bit real"}}));
  EXPECT_EQ(code_sections().at("input"),
            (std::vector<Row>{{"the keys of InputState", "InputState"},
                              {"seq", "unsigned 64-bit", Version::V5}}));
  EXPECT_EQ(code_sections().at("Over"), (std::vector<Row>{{"the value", "MatchResult"}}));
  EXPECT_EQ(code_sections().at("PlayerState")[14], (Row{"reload_progress", "real or null"}));
}

}  // namespace
}  // namespace tarvex::net
