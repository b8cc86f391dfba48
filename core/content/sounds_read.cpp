// Reading the sound book from the record notation.
#include "core/content/sounds.hpp"
#include "core/content/sounds_records.hpp"
#include "core/notation/rec.hpp"

namespace tarvex {
namespace rec {

template <>
struct Record<SoundBook> {
  static constexpr std::string_view name = "SoundBook";
  static constexpr auto fields = std::tuple{field("sounds", &SoundBook::sounds)};
};

}  // namespace rec

std::string_view name_of(Shape shape) {
  return rec::name_of(shape);
}

namespace sounds {

std::expected<SoundBook, std::string> parse(std::string_view text) {
  auto book = rec::read<SoundBook>(text);
  if (!book) return book;
  if (auto error = book->validate()) return std::unexpected(std::move(*error));
  return book;
}

}  // namespace sounds
}  // namespace tarvex
