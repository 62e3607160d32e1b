#pragma once
// Catalog resource records: reading the JSON record a catalog page or a shared pack gives for
// one resource, adding it to the selection of the pack being built, and the rows the lists
// show for resources. The display words of the types are resTypeName() (core/common/records.h).
//
// Threads: these functions take ctx.listsMutex around every use of the shared lists and
// counters, so the import thread may call them while the UI thread reads the lists; the
// `...Locked` forms are for a caller that holds it already.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/app_context.h"
#include "core/common/records.h"

namespace bw {

// The values of one record after reading: the percent-encoded ones (`name`, `runexe`,
// `shortDres`, `url`) decoded from GBK to UTF-8, a missing text empty, a missing number 0.
struct CatalogRecord {
  std::string viewName;      // "name"
  std::string resID;         // "resId"
  std::string runExe;        // "runexe"
  std::string shortDesc;     // "shortDres"
  std::string size;          // "size": the text, or a JSON number's decimal text
  std::string url;           // "url"
  std::string version;       // "version", as given
  std::int32_t resType = 0;  // "type"
  std::int32_t zip = 0;      // "zip"
};

// A catalog size: whole megabytes in decimal digits that fit the record's 32-bit field.
// nullopt for anything else ("12.5", "", "x", "-3", "4294967296"): a negative size would eat
// into the selection's totals and a huge one overflow the byte count. Every path that adds a
// record to a selection reads its size with this one rule.
std::optional<std::int32_t> wholeMegabytes(std::string_view text);

// The values of a record, touching no list: nullopt when the text is not a JSON object or
// an escape is malformed.
std::optional<CatalogRecord> readCatalogRecord(std::string_view jsonText);
std::optional<CatalogRecord> readCatalogRecord(const nlohmann::json& record);
inline std::optional<CatalogRecord> readCatalogRecord(const std::string& jsonText) {
  return readCatalogRecord(std::string_view(jsonText));
}

// Reads a record, appends its display row to ctx.importedItems and, with `addToSelection`,
// adds it to the selection (selectResource) with the file name taken from the URL, the
// resources folder as save path and the size as whole megabytes. False when the text is not
// a JSON object or an escape is malformed, and, when adding, when the size is not a
// non-negative decimal integer or the URL gives no usable file name; nothing is added to the
// selection then (the display row may already be there). `out`, when given, receives the
// values read.
bool parseResourceJson(AppContext& ctx, std::string_view jsonText, bool addToSelection, CatalogRecord* out = nullptr)
    EXCLUDES(ctx.listsMutex);
bool parseResourceJson(AppContext& ctx, const nlohmann::json& record, bool addToSelection, CatalogRecord* out = nullptr)
    EXCLUDES(ctx.listsMutex);
// (A std::string would convert to both of the above.)
inline bool parseResourceJson(AppContext& ctx, const std::string& jsonText, bool addToSelection,
                              CatalogRecord* out = nullptr) {
  return parseResourceJson(ctx, std::string_view(jsonText), addToSelection, out);
}
inline bool parseResourceJson(AppContext& ctx, const char* jsonText, bool addToSelection,
                              CatalogRecord* out = nullptr) {
  return parseResourceJson(ctx, std::string_view(jsonText), addToSelection, out);
}

// Adds one resource to the selection of ctx.currentPackId. When its file is already in the
// resources folder (findLocalResource) the known entry is shared: its size counts to
// localMB, its imID becomes the current pack and it joins selectedResources only. Otherwise
// a new entry (isDown 1, version cut to 15 characters) joins selectedResources and
// downloadList and its size counts to downloadBytes. The type counters are the link
// handlers' business. `values` carries resID, resType, zip, resSize, viewName, resName,
// runExe, version, shortDesc, savePath and url.
bool selectResource(AppContext& ctx, const TResInfo& values) EXCLUDES(ctx.listsMutex);

// The first entry of ctx.knownResources with exactly this resID; with `checkFile`, only one
// whose file (resourcesDir/resName) is a regular file on disk. nullptr when none.
ResInfoPtr findLocalResource(const AppContext& ctx, std::string_view resID, bool checkFile) EXCLUDES(ctx.listsMutex);

// The known entry whose file may stand in for a download of `resID` from `url`: the file is
// on disk and was fetched for this resource from this address. An entry stored before
// addresses were recorded has none and still counts, so that files already there keep
// working. nullptr when none.
ResInfoPtr findReusableResource(const AppContext& ctx, std::string_view resID, std::string_view url)
    EXCLUDES(ctx.listsMutex);
ResInfoPtr findReusableResourceLocked(const AppContext& ctx, std::string_view resID, std::string_view url)
    REQUIRES(ctx.listsMutex);

// The name under which a new download of `resID` from `url` is kept in the resources folder:
// the URL's last segment, unless another resource (another resID, or the same one fetched
// from another address) already holds or is about to fetch a file of that name, or a file of
// unknown origin lies there; then the resID is put in front ("<resID>-name", then
// "<resID>-2-name", ...). Sharing a file by its name alone would put one server's bytes into
// every pack that uses another resource of the same name.
std::string resourceFileName(const AppContext& ctx, std::string_view resID, std::string_view url)
    EXCLUDES(ctx.listsMutex);
std::string resourceFileNameLocked(const AppContext& ctx, std::string_view resID, std::string_view url)
    REQUIRES(ctx.listsMutex);

// The resource-editor row for the first entry of `list` with this resID: kind 2, its type
// word, names, version, "<resSize>M", today's date, enabled when `enabled` is 1. The caller
// holds ctx.listsMutex when `list` is one of the shared lists.
std::optional<TMCEditCollData> makeResourceRow(const ResInfoList& list, std::string_view resID, std::int32_t enabled);

// Appends a row to ctx.importedItems for the read-only list of a shared pack: kind 2, the
// type word, the name, the version, `sizeText` followed by "MB", enabled.
void addImportedItem(AppContext& ctx, std::int32_t resType, std::string_view viewName, std::string_view version,
                     std::string_view sizeText) EXCLUDES(ctx.listsMutex);

}  // namespace bw
