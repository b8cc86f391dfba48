// Which ways in a server offers, as its clients' sign-in screens show them, and the Firebase web
// configuration the browser page of a Google sign-in is given.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tarvex::server::accounts {

struct SignInOffer {
  // The Firebase web configuration: a JSON object with the strings "apiKey", "authDomain",
  // "projectId" and "appId". Nothing: clients hide Google sign-in.
  std::optional<nlohmann::json> google;
  bool guest = false;

  // {"google": CONFIG or null, "guest": true or false}
  nlohmann::json to_json() const;
};

struct SignInSetup {
  std::string project;  // whose Google sign-ins are accepted; empty: none
  SignInOffer offer;
};

// Reads a Firebase web configuration file; the reason, in one line, when it is not one.
std::expected<nlohmann::json, std::string> read_web_config(const std::filesystem::path& file);

// What the command line asks for, as its options name it.
struct SignInAsked {
  std::string firebase_project;                              // --firebase-project
  std::optional<std::filesystem::path> firebase_web_config;  // --firebase-web-config
  bool guest_sign_in = false;                                // --guest-sign-in
};

// The project and the offer the options ask for. A web configuration alone names the project
// too; one that names another project than --firebase-project is refused, naming both.
std::expected<SignInSetup, std::string> sign_in_setup(const SignInAsked& asked);

}  // namespace tarvex::server::accounts
