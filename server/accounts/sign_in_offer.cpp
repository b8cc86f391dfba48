#include "server/accounts/sign_in_offer.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/notation/text_file.hpp"

namespace tarvex::server::accounts {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 4> kWebConfigKeys = {"apiKey", "authDomain", "projectId",
                                                            "appId"};
// A web configuration is a few hundred bytes.
constexpr std::size_t kMaxWebConfigBytes = 64 * 1024;

// Firebase project IDs are lower-case letters, digits and hyphens; holding to that also keeps
// the start-up line that names one on one line.
bool project_id_like(const json& value) {
  if (!value.is_string() || value.empty()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

json SignInOffer::to_json() const {
  return json{{"google", google ? *google : json(nullptr)}, {"guest", guest}};
}

std::expected<json, std::string> read_web_config(const std::filesystem::path& file) {
  const auto text = read_text_file(file, kMaxWebConfigBytes);
  if (!text) {
    return std::unexpected(
        fmt::format("--firebase-web-config: cannot read {}: {}", file.string(), text.error()));
  }
  json value = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  const bool complete = value.is_object() &&
                        std::all_of(kWebConfigKeys.begin(), kWebConfigKeys.end(),
                                    [&](auto key) {
                                      const auto at = value.find(key);
                                      return at != value.end() && at->is_string() && !at->empty();
                                    }) &&
                        project_id_like(value["projectId"]);
  if (!complete) {
    return std::unexpected(fmt::format(
        "--firebase-web-config: {} is not a Firebase web configuration (a JSON object with the "
        "texts apiKey, authDomain, projectId and appId)",
        file.string()));
  }
  return value;
}

std::expected<SignInSetup, std::string> sign_in_setup(const SignInAsked& asked) {
  SignInSetup setup{asked.firebase_project, SignInOffer{std::nullopt, asked.guest_sign_in}};
  if (!asked.firebase_web_config) return setup;
  auto config = read_web_config(*asked.firebase_web_config);
  if (!config) return std::unexpected(config.error());
  const auto& project = (*config)["projectId"].get_ref<const std::string&>();
  if (setup.project.empty()) {
    setup.project = project;
  } else if (setup.project != project) {
    return std::unexpected(
        fmt::format("the web configuration's projectId {} is not the --firebase-project {}",
                    project, setup.project));
  }
  setup.offer.google = std::move(*config);
  return setup;
}

}  // namespace tarvex::server::accounts
