#pragma once
// The interface server's "/interface.do?" actions, independent of the HTTP library: the form
// body as the program sends it, and the answer to each action.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/sample_content.h"
#include "devserver/server_state.h"

namespace devserver {

struct FormField {
  std::string key;
  std::string raw;    // as it stood in the body
  std::string value;  // form-decoded, GBK converted to UTF-8
};

struct ParsedForm {
  std::vector<FormField> fields;  // in body order
  bool trailingAmp = false;       // every field was followed by '&', as the program sends it
  const FormField* get(std::string_view key) const;
  std::string value(std::string_view key) const;
};

// A reply text given by a test (UTF-8, like everything here) as the servers send it: in GBK.
// Bytes that are not UTF-8 are taken to be meant as they are.
std::string wireText(const std::string& text);

// True for the actions "/interface.do?" answers ("softUpdate", "upload", ...).
bool isInterfaceAction(const std::string& act);

// Splits "k=v&k=v&" into fields. Errors (nullopt, with a message): an empty piece ("&&"), a
// piece without '=', an empty or non-ASCII key, a malformed percent escape.
std::optional<ParsedForm> parseFormBody(std::string_view body, std::string& error);

// A pack name arrives encoded twice (the program encodes it, then the form layer again):
// decode the already form-decoded bytes once more and convert from GBK.
std::optional<std::string> decodeViewName(const FormField& field);

// Decoded fields as a JSON object for the request log (viewName decoded twice).
nlohmann::json formFieldsForLog(const ParsedForm& form);

// The catalog resource record as pages and shared packs carry it, keys in the catalog's order,
// texts percent-encoded over GBK bytes.
nlohmann::ordered_json catalogRecord(const SampleResource& r, const std::string& siteUrl);

// Codes act=downMasterInfo answers without an upload.
struct SeededCode {
  const char* code;
  const char* what;
};
const std::vector<SeededCode>& seededCodes();

struct InterfaceReply {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain; charset=GBK";
  std::string error;       // for the log when the request was refused
  std::string uploadCode;  // act=upload: the extraction code the pack was stored under
};

InterfaceReply handleInterfaceAction(const ParsedForm& form, ServerState& state, const SampleCatalog& catalog,
                                     const std::string& siteUrl);

// The shared-pack reply for a code, or nullopt when the code is unknown. Also used by pages.
std::optional<std::string> sharedPackReply(const std::string& code, ServerState& state, const SampleCatalog& catalog,
                                           const std::string& siteUrl);

// A shared pack as the works and cloud pages list it.
struct SharedPackView {
  std::string code, viewName, createrName;
  std::string time, size;  // uploads only: "yyyy-MM-dd hh:mm:ss", whole MB
  const SampleResource* game = nullptr;
  std::vector<const SampleResource*> mods, gy, maps;
};

// The seeded packs a player can import and play, in a fixed order.
std::vector<SharedPackView> featuredPacks(const SampleCatalog& catalog);
// An uploaded pack with the catalog's resources it names (unknown ids left out).
SharedPackView sharedPackView(const UploadedPack& pack, const SampleCatalog& catalog);

}  // namespace devserver
