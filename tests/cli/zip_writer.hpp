#pragma once
// Writes a zip archive with one member, as the RBN publishes its daily archives.

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>

namespace velmaro::test {

inline void write_zip(const std::filesystem::path& zip_path, const std::string& member, const std::string& content) {
  int error = 0;
  const std::u8string name = zip_path.u8string();  // libzip reads UTF-8 names on every system
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): char8_t and char hold the same bytes
  zip_t* archive = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
  ASSERT_NE(source, nullptr);
  ASSERT_GE(zip_file_add(archive, member.c_str(), source, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(archive), 0);
}

}  // namespace velmaro::test
