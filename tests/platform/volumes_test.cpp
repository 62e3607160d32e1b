#include "platform/volumes.h"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_dir.h"

namespace {

TEST(Volumes, OffersWritableFixedVolumesWithFreeSpaceText) {
  bwtest::TempDir sys;
  // sda: fixed disk with a partition; sdb: USB stick; sr0 is an optical drive.
  bwtest::writeText(sys / "sda/removable", "0\n");
  bwtest::writeText(sys / "sda/sda1/partition", "1\n");
  bwtest::writeText(sys / "sdb/removable", "1\n");
  bwtest::writeText(sys / "sdb/sdb1/partition", "1\n");
  std::filesystem::create_directory_symlink(sys / "sda/sda1", sys / "8:1");
  std::filesystem::create_directory_symlink(sys / "sdb/sdb1", sys / "8:17");
  std::filesystem::create_directory_symlink(sys / "sda/sda1", sys / "8:2");  // read-only mount below

  bw::VolumeProbe probe;
  probe.mountInfo =
      "21 1 0:30 / / rw,relatime - overlay overlay rw\n"
      "22 21 0:5 / /proc rw - proc proc rw\n"
      "23 21 0:31 / /run rw - tmpfs tmpfs rw\n"
      "24 21 8:1 / /data rw,relatime - ext4 /dev/sda1 rw\n"
      "25 21 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n"
      "26 21 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
      "27 21 8:2 / /backup ro - ext4 /dev/sda2 ro\n"
      "28 21 8:1 / /data-again rw - ext4 /dev/sda1 rw\n"
      "29 21 8:3 / /my\\040games rw - ext4 /dev/sda3 rw\n";
  probe.sysDevBlock = sys.path();
  probe.home = "/home/steve";
  probe.writable = [](const std::filesystem::path&) { return true; };
  std::map<std::string, std::uint64_t> free = {{"/home/steve", 20ull << 30}, {"/data", 512ull << 20}, {"/my games", 0}};
  probe.freeBytes = [&](const std::filesystem::path& p, std::uint64_t& b) {
    b = free[p.native()];
    return true;
  };
  auto list = bw::listDownloadLocations(probe);
  std::vector<std::string> texts;
  for (const auto& l : list) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"/home/steve 剩余容量: 20.00 GB", "/data 剩余容量: 0.50 GB",
                                             "/my games 剩余容量: 0.00 GB"}));

  probe.writable = [](const std::filesystem::path& p) { return p != "/data"; };
  EXPECT_EQ(bw::listDownloadLocations(probe).size(), 2u) << "a volume the user cannot write to is not offered";
}

TEST(Volumes, TheHomeFolderIsOfferedWhenNoListedMountHoldsIt) {
  // A chroot: the mount table names places outside this root only.
  bw::VolumeProbe probe;
  probe.mountInfo = "22 21 0:5 / /proc rw - proc proc rw\n23 21 0:31 /chroots/x/run /run rw - tmpfs tmpfs rw\n";
  probe.home = "/root";
  probe.writable = [](const std::filesystem::path&) { return true; };
  probe.freeBytes = [](const std::filesystem::path&, std::uint64_t& b) {
    b = 1ull << 30;
    return true;
  };
  auto list = bw::listDownloadLocations(probe);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text, "/root 剩余容量: 1.00 GB");
  probe.writable = [](const std::filesystem::path&) { return false; };
  EXPECT_TRUE(bw::listDownloadLocations(probe).empty()) << "only a home the user can write to";
}

TEST(Volumes, TheRealSystemOffersTheHomeFolder) {
  auto list = bw::listDownloadLocations();
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  bool found = false;
  for (const auto& l : list) found |= l.root == home;
  EXPECT_TRUE(found);
}

}  // namespace
