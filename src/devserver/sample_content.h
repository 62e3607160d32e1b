#pragma once
// The sample catalog the stand-in servers offer, and the files behind it. Everything is
// deterministic: the same root gets the same files, names, ids and bytes every time.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace devserver {

// Served as /files/<kLargeFileName>: never written to disk, its bytes come from
// largeFileBytes() (large_file.h), so a 64 MiB file costs nothing to "generate".
inline constexpr const char* kLargeFileName = "large.bin";
inline constexpr const char* kServerListFileName = "servers.dat";
// The mod whose file name the program fixes whatever the record says.
inline constexpr const char* kFixedNameModId = "D75CA1F70D6A7C14BCF5BAE869D06887";
inline constexpr const char* kFixedNameModFile = "brickyard1.7.10Industrial-Craft-2-Mod-Experimentalmod.jar";

struct SampleResource {
  std::string resId;      // 32 upper-case hex characters
  int type = 0;           // 1 game, 2 mod, 6 shader pack, 7 map
  int zip = 0;            // mods only: 1 = the download is an archive to unpack
  std::string name;       // display name (UTF-8)
  std::string fileName;   // under /files/
  std::string runExe;     // games: the launcher, relative to the pack folder
  std::string shortDesc;  // UTF-8
  std::string version;
  bool sizeAsNumber = false;  // the record carries `size` as a JSON number instead of a string
  // The game versions ("1.7.10") it is made for; a game names its own. The pages filter by it.
  std::vector<std::string> fits;
  std::uint64_t bytes = 0;  // the file's size
  std::uint64_t sizeMB() const { return bytes == 0 ? 0 : (bytes + 1048575) / 1048576; }
};

struct SampleCatalog {
  std::vector<SampleResource> resources;
  const SampleResource* find(const std::string& resId) const;
  std::vector<const SampleResource*> ofType(int type) const;
  // The versions of the games on offer, in catalog order.
  std::vector<std::string> gameVersions() const;
};

// The Linux runtime archives the Java server offers (same release as the program asks for).
inline constexpr const char* kJavaArchive64 = "jre-7u60-linux-x64.tar.gz";
inline constexpr const char* kJavaArchive32 = "jre-7u60-linux-i586.tar.gz";
inline constexpr const char* kJavaHomeFolder = "jre1.7.0_60";
inline constexpr const char* kJavaVersionLine = "java version \"1.7.0_60\"";

// Makes sure root/files and root/java hold the sample files (written when missing or made by
// another content version, reused otherwise) and returns the catalog with real sizes.
// Throws std::runtime_error when the files cannot be written.
SampleCatalog prepareSampleContent(const std::filesystem::path& root, std::uint64_t largeFileSize);

std::filesystem::path filesFolder(const std::filesystem::path& root);
std::filesystem::path javaFolder(const std::filesystem::path& root);

}  // namespace devserver
