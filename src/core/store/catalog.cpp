#include "core/store/catalog.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/common/codec.h"
#include "core/common/fs_util.h"
#include "core/common/util.h"

namespace bw {
namespace {

constexpr std::int64_t kBytesPerMB = 1048576;

std::string textOf(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  // A number is taken as its decimal text ("size": 12 reads as "12").
  return it->dump();
}

std::int32_t integerOf(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) return 0;
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return 0;
    return static_cast<std::int32_t>(v);
  }
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    std::int32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() ? v : 0;
  }
  return 0;
}

// The values of a record; throws when a value cannot be read (a malformed escape, or a
// non-text value that cannot be written out as text).
CatalogRecord readRecord(const nlohmann::json& record) {
  CatalogRecord r;
  auto name = percentDecodeGbk(textOf(record, "name"));
  auto runexe = percentDecodeGbk(textOf(record, "runexe"));
  auto shortDres = percentDecodeGbk(textOf(record, "shortDres"));
  auto url = percentDecodeGbk(textOf(record, "url"));
  if (!name || !runexe || !shortDres || !url) throw std::invalid_argument("malformed percent-encoding");
  r.viewName = std::move(*name);
  r.runExe = std::move(*runexe);
  r.shortDesc = std::move(*shortDres);
  r.url = std::move(*url);
  r.resID = textOf(record, "resId");
  r.size = textOf(record, "size");
  r.version = textOf(record, "version");
  r.resType = integerOf(record, "type");
  r.zip = integerOf(record, "zip");
  return r;
}

}  // namespace

std::optional<std::int32_t> wholeMegabytes(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < 0) return std::nullopt;
  return v;
}

std::optional<CatalogRecord> readCatalogRecord(const nlohmann::json& record) {
  if (!record.is_object()) {
    trace("catalog record: not a JSON object");
    return std::nullopt;
  }
  try {
    return readRecord(record);
  } catch (const std::exception& e) {
    // A record from a server reply may hold anything; reading it must fail, not end the
    // thread that reads it.
    trace(std::string("catalog record: ") + e.what());
    return std::nullopt;
  }
}

namespace {

// The parsed text, or a discarded value (traced) when it is not JSON.
nlohmann::json parseRecordText(std::string_view jsonText) {
  nlohmann::json record = nlohmann::json::parse(jsonText, nullptr, false);
  if (record.is_discarded()) trace("catalog record: not JSON");
  return record;
}

}  // namespace

std::optional<CatalogRecord> readCatalogRecord(std::string_view jsonText) {
  nlohmann::json record = parseRecordText(jsonText);
  if (record.is_discarded()) return std::nullopt;
  return readCatalogRecord(record);
}

bool parseResourceJson(AppContext& ctx, std::string_view jsonText, bool addToSelection, CatalogRecord* out) {
  nlohmann::json record = parseRecordText(jsonText);
  if (record.is_discarded()) return false;
  return parseResourceJson(ctx, record, addToSelection, out);
}

bool parseResourceJson(AppContext& ctx, const nlohmann::json& record, bool addToSelection, CatalogRecord* out) {
  auto read = readCatalogRecord(record);
  if (!read) return false;
  const CatalogRecord& r = *read;
  if (out) *out = r;

  addImportedItem(ctx, r.resType, r.viewName, r.version, r.size);
  if (!addToSelection) return true;

  auto megabytes = wholeMegabytes(r.size);
  if (!megabytes) {
    trace("catalog record: size is not a whole number of megabytes: " + r.size);
    return false;
  }
  // The id becomes part of file names, and a type without a place would be downloaded and
  // never placed.
  if (!isPlainResourceId(r.resID) || !isRecordType(r.resType)) {
    trace("catalog record: unusable id or type: " + r.resID + " " + std::to_string(r.resType));
    return false;
  }
  TResInfo values;
  values.resName = lastUrlSegment(r.url);
  // The file name is where the download is saved inside the resources folder, so it must be
  // one plain name there ("..", for instance, would be the folder above) that the file
  // system and the download engine take.
  if (!isSafeFileName(values.resName) || values.resName.size() > kMaxResourceFileName) {
    trace("catalog record: no usable file name in the URL: " + r.url);
    return false;
  }
  values.resID = r.resID;
  values.resType = r.resType;
  values.zip = r.zip;
  values.resSize = *megabytes;
  values.viewName = r.viewName;
  values.runExe = r.runExe;
  values.version = r.version;
  values.shortDesc = r.shortDesc;
  values.url = r.url;
  {
    MutexLock lock(ctx.listsMutex);
    values.savePath = ctx.resourcesDir.string();
  }
  return selectResource(ctx, values);
}

ResInfoPtr findLocalResource(const AppContext& ctx, std::string_view resID, bool checkFile) {
  MutexLock lock(ctx.listsMutex);
  for (const auto& entry : ctx.knownResources) {
    if (!entry || entry->resID != resID) continue;
    if (!checkFile) return entry;
    if (ctx.resourcesDir.empty() || !isSafeFileName(entry->resName)) continue;
    std::error_code ec;
    if (std::filesystem::is_regular_file(ctx.resourcesDir / entry->resName, ec)) return entry;
  }
  return nullptr;
}

namespace {

// Whether `entry` stands for the resource `resID` as fetched from `url`.
bool sameOrigin(const TResInfo& entry, std::string_view resID, std::string_view url) {
  return entry.resID == resID && (entry.url.empty() || url.empty() || entry.url == url);
}

// The name budget of the engine's task record (100 UTF-16 units; bytes are counted here,
// which is never fewer).
constexpr std::size_t kMaxFileName = 100;
constexpr int kMaxNameTries = 1000;

}  // namespace

ResInfoPtr findReusableResource(const AppContext& ctx, std::string_view resID, std::string_view url) {
  MutexLock lock(ctx.listsMutex);
  return findReusableResourceLocked(ctx, resID, url);
}

ResInfoPtr findReusableResourceLocked(const AppContext& ctx, std::string_view resID, std::string_view url) {
  for (const auto& entry : ctx.knownResources) {
    if (!entry || !sameOrigin(*entry, resID, url)) continue;
    if (ctx.resourcesDir.empty() || !isSafeFileName(entry->resName)) continue;
    std::error_code ec;
    if (std::filesystem::is_regular_file(ctx.resourcesDir / entry->resName, ec)) return entry;
  }
  return nullptr;
}

namespace {

// Whether `name` in the resources folder belongs to another resource or origin, or to a file
// of unknown origin.
bool nameTaken(const AppContext& ctx, const std::string& name, std::string_view resID, std::string_view url)
    REQUIRES(ctx.listsMutex) {
  bool mine = false;
  for (const ResInfoList* list : {&ctx.knownResources, &ctx.selectedResources, &ctx.downloadList})
    for (const auto& e : *list) {
      if (!e || e->resName != name) continue;
      if (!sameOrigin(*e, resID, url)) return true;
      mine = true;
    }
  // A file nobody is known to have fetched may hold anything.
  std::error_code ec;
  return !mine && !ctx.resourcesDir.empty() && std::filesystem::exists(ctx.resourcesDir / name, ec);
}

}  // namespace

std::string resourceFileName(const AppContext& ctx, std::string_view resID, std::string_view url) {
  MutexLock lock(ctx.listsMutex);
  return resourceFileNameLocked(ctx, resID, url);
}

std::string resourceFileNameLocked(const AppContext& ctx, std::string_view resID, std::string_view url) {
  const std::string plain = lastUrlSegment(url);
  if (!nameTaken(ctx, plain, resID, url)) return plain;
  const std::string id(resID);
  // Each try looks at the disk, and this runs on the UI thread: a name still taken after
  // this many tries is given up on rather than searched for without end.
  for (int n = 1; n <= kMaxNameTries; ++n) {
    std::string prefix = id + "-" + (n == 1 ? std::string() : std::to_string(n) + "-");
    std::string name = prefix + plain;
    if (name.size() > kMaxFileName) {
      // Too long with the prefix: the extension is what the placement needs of the name.
      std::string ext = std::filesystem::path(plain).extension().string();
      if (ext.size() > 16) ext.clear();
      name = prefix.substr(0, prefix.size() - 1) + ext;
    }
    if (isSafeFileName(name) && !nameTaken(ctx, name, resID, url)) return name;
  }
  trace("no free file name for " + id + ": " + plain);
  return {};
}

bool selectResource(AppContext& ctx, const TResInfo& values) {
  MutexLock lock(ctx.listsMutex);
  if (ResInfoPtr local = findReusableResourceLocked(ctx, values.resID, values.url)) {
    ctx.localMB += values.resSize;
    local->imID = ctx.currentPackId;
    // The file is the same, but the record in hand is the newer word on how to start it: an
    // entry first known from a record without a launcher would otherwise leave every pack
    // made with this game unable to start it.
    if (!values.runExe.empty()) local->runExe = values.runExe;
    ctx.selectedResources.push_back(local);
    return true;
  }
  auto entry = std::make_shared<TResInfo>(values);
  if (!values.url.empty()) entry->resName = resourceFileNameLocked(ctx, values.resID, values.url);
  if (entry->resName.empty()) return false;
  entry->taskHandle = 0;
  entry->taskInfo = {};
  entry->isDown = 1;
  entry->imID = ctx.currentPackId;
  entry->setVersion(values.version);
  ctx.downloadBytes += static_cast<std::int64_t>(values.resSize) * kBytesPerMB;
  ctx.selectedResources.push_back(entry);
  ctx.downloadList.push_back(entry);
  return true;
}

std::optional<TMCEditCollData> makeResourceRow(const ResInfoList& list, std::string_view resID, std::int32_t enabled) {
  for (const auto& entry : list) {
    if (!entry || entry->resID != resID) continue;
    TMCEditCollData row;
    row.imID = entry->imID;
    row.rowKind = 2;
    row.typeName = resTypeName(entry->resType);
    row.resID = entry->resID;
    row.viewName = entry->viewName;
    row.shortDesc = entry->shortDesc;
    row.version = entry->version;
    row.sizeLabel = std::to_string(entry->resSize) + "M";
    row.addDate = formatLocalTime("yyyy-MM-dd");
    row.enabled = enabled == 1;
    return row;
  }
  return std::nullopt;
}

void addImportedItem(AppContext& ctx, std::int32_t resType, std::string_view viewName, std::string_view version,
                     std::string_view sizeText) {
  TMCCollShowData row;
  row.rowKind = 2;
  row.typeName = resTypeName(resType);
  row.viewName = viewName;
  row.version = version;
  row.sizeLabel = std::string(sizeText) + "MB";
  row.enabled = true;
  MutexLock lock(ctx.listsMutex);
  ctx.importedItems.push_back(std::move(row));
}

}  // namespace bw
