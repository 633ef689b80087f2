// velmaro-cli archive fetch: the daily files of the RBN's public archive, downloaded into a folder
// for `replay --input rbn-archive` and `climate`. One file at a time (the archive is a shared public
// server), each streamed into a temporary file beside its final name and renamed only once it is a
// whole zip, so a folder never holds a partly written day under the day's name and two runs into
// the same folder cannot spoil each other's files.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <date/date.h>
#include <fmt/format.h>
#include <fmt/ostream.h>
#include <zip.h>

#include "cli/command_registry.hpp"
#include "cli/stop_on_signals.hpp"
#include "core/config.hpp"
#include "core/numeric.hpp"
#include "core/platform.hpp"
#include "reference/http_fetch.hpp"

namespace velmaro::cli {
namespace {

struct ArchiveFetchOptions {
  std::string from;
  std::string to;
  std::filesystem::path dir;
  std::string base_url{RBN_ARCHIVE_BASE_URL};
  std::optional<std::filesystem::path> ca_file;
  int max_file_mb = RBN_ARCHIVE_MAX_FILE_MB;
};

// "2025-01-31" as a day; absent for any other text or a date the calendar lacks.
std::optional<date::sys_days> parse_day(std::string_view text) {
  const auto digit = [&text](std::size_t at) { return text[at] >= '0' && text[at] <= '9'; };
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  for (const std::size_t at : {0U, 1U, 2U, 3U, 5U, 6U, 8U, 9U}) {
    if (!digit(at)) {
      return std::nullopt;
    }
  }
  const auto number = [&text](std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const date::year_month_day day{date::year{number(0, 4)}, date::month{static_cast<unsigned>(number(5, 2))},
                                 date::day{static_cast<unsigned>(number(8, 2))}};
  if (!day.ok()) {
    return std::nullopt;
  }
  return date::sys_days{day};
}

// True when `file` is a zip whose central directory is whole and agrees with its entries, with at
// least one entry: a download cut short lacks the directory at its end, and an error page is no zip.
// `why` gets libzip's reason otherwise.
bool is_complete_zip(const std::filesystem::path& file, std::string& why) {
  int code = 0;
  // libzip takes a narrow name and reads it as UTF-8 on Windows (where the path's own string is wide).
  const std::u8string name = file.u8string();
  const std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): char8_t and char hold the same bytes
      zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY | ZIP_CHECKCONS, &code), &zip_discard);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return false;
  }
  if (zip_get_num_entries(archive.get(), 0) < 1) {
    why = "the zip archive is empty";
    return false;
  }
  return true;
}

std::string megabytes(std::uintmax_t bytes) {
  return format_fixed(static_cast<double>(bytes) / 1e6, 1) + " MB";
}

// A name no other run picks: runs for neighbouring periods fetch their shared warm-up day at once.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  std::random_device random;
  const std::uint64_t tag = (static_cast<std::uint64_t>(random()) << 32U) ^ random();
  return target.parent_path() /
         platform::path_from_utf8(fmt::format(".{}.part-{:016x}", platform::utf8_text(target.filename()), tag));
}

void remove_quietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

enum class DayOutcome : std::uint8_t { DOWNLOADED, MISSING, FAILED, STOPPED };

struct DayDownload {
  std::string url;
  std::filesystem::path target;
  HttpRequest request;
};

// Streams one day's file into a temporary file, checks it is a whole zip and renames it into place.
DayOutcome download_day(DayDownload& day, const std::string& label, const StopOnSignals& signals, std::ostream& output,
                        std::ostream& errors) {
  const auto temporary = temporary_beside(day.target);
  const auto started = std::chrono::steady_clock::now();
  try {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) {
      throw std::runtime_error(fmt::format("cannot write {}", platform::utf8_text(temporary)));
    }
    day.request.body_sink = [&file, &temporary](std::string_view piece) {
      file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      if (!file) {
        throw std::runtime_error(fmt::format("cannot write {}", platform::utf8_text(temporary)));
      }
      return true;
    };
    const auto response = http_get(day.request);
    file.close();
    if (!file) {
      throw std::runtime_error(fmt::format("cannot write {}", platform::utf8_text(temporary)));
    }
    // A redirect may not take the file off the checked connection.
    if (const auto final_address = split_url(response.final_url); !final_address || final_address->scheme != "https") {
      throw std::runtime_error(fmt::format("redirected to an address without TLS: {}", response.final_url));
    }
    std::string why;
    if (!is_complete_zip(temporary, why)) {
      throw std::runtime_error(fmt::format("the server's answer is not a zip archive ({}): {}", why, day.url));
    }
    const auto size = std::filesystem::file_size(temporary);
    platform::atomic_replace(temporary, day.target);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    fmt::print(output, "{} {}: downloaded, {} in {} s\n", label, platform::utf8_text(day.target.filename()),
               megabytes(size), format_fixed(seconds, 1));
    return DayOutcome::DOWNLOADED;
  } catch (const HttpError& error) {
    remove_quietly(temporary);
    if (error.kind() == HttpError::Kind::cancelled && signals.stop_requested()) {
      fmt::print(errors, "{} {}: stopped\n", label, platform::utf8_text(day.target.filename()));
      return DayOutcome::STOPPED;
    }
    if (error.kind() == HttpError::Kind::status && error.status() == 404) {
      fmt::print(errors, "{} {}: missing: the archive has no file for this day (HTTP 404 at {})\n", label,
                 platform::utf8_text(day.target.filename()), day.url);
      return DayOutcome::MISSING;
    }
    fmt::print(errors, "{} {}: failed: {}\n", label, platform::utf8_text(day.target.filename()), error.what());
    return DayOutcome::FAILED;
  } catch (const std::exception& error) {
    remove_quietly(temporary);
    fmt::print(errors, "{} {}: failed: {}\n", label, platform::utf8_text(day.target.filename()), error.what());
    return DayOutcome::FAILED;
  }
}

int run_archive_fetch(const ArchiveFetchOptions& options, std::ostream& output, std::ostream& errors) {
  const auto from = parse_day(options.from);
  const auto to = parse_day(options.to);
  if (!from || !to) {
    fmt::print(errors, "error: {} is not a day (YYYY-MM-DD)\n",
               !from ? "--from " + options.from : "--to " + options.to);
    return 2;
  }
  if (*to < *from) {
    fmt::print(errors, "error: --to {} is before --from {}\n", options.to, options.from);
    return 2;
  }
  std::string base = options.base_url;
  while (base.ends_with('/')) {
    base.pop_back();
  }
  if (const auto parts = split_url(base); !parts || parts->scheme != "https") {
    fmt::print(errors, "error: --base-url must be an https:// address: {}\n", options.base_url);
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(options.dir, error);
  if (error || !std::filesystem::is_directory(options.dir)) {
    fmt::print(errors, "error: cannot create the folder {}{}\n", platform::utf8_text(options.dir),
               error ? ": " + error.message() : std::string());
    return 1;
  }

  const StopOnSignals signals;
  const auto day_count = static_cast<std::size_t>((*to - *from).count()) + 1;
  const int width = static_cast<int>(std::to_string(day_count).size());
  std::size_t downloaded = 0;
  std::size_t present = 0;
  std::size_t missing = 0;
  std::size_t failed = 0;
  bool stopped = false;
  std::size_t number = 0;
  for (auto day = *from; day <= *to && !stopped; day += date::days{1}) {
    ++number;
    const std::string label = fmt::format("[{:>{}}/{}]", number, width, day_count);
    const std::string name = date::format("%Y%m%d", day) + ".zip";
    DayDownload download{fmt::format("{}/{}", base, name), options.dir / name, {}};
    std::string why;
    if (std::filesystem::exists(download.target)) {
      if (is_complete_zip(download.target, why)) {
        fmt::print(output, "{} {}: already here, {}\n", label, name,
                   megabytes(std::filesystem::file_size(download.target, error)));
        ++present;
        output.flush();
        continue;
      }
      fmt::print(output, "{} {}: the copy here is not a whole zip ({}), fetching it again\n", label, name, why);
    }
    download.request.url = download.url;
    download.request.user_agent = std::string(RBN_ARCHIVE_USER_AGENT);
    download.request.timeout = std::chrono::seconds(RBN_ARCHIVE_IDLE_SECONDS);
    download.request.transfer_limit = std::chrono::minutes(RBN_ARCHIVE_TRANSFER_LIMIT_MINUTES);
    download.request.max_body_bytes = static_cast<std::size_t>(options.max_file_mb) * 1000 * 1000;
    download.request.ca_file = options.ca_file;
    download.request.cancelled = [&signals] { return signals.stop_requested(); };
    switch (download_day(download, label, signals, output, errors)) {
      case DayOutcome::DOWNLOADED:
        ++downloaded;
        break;
      case DayOutcome::MISSING:
        ++missing;
        break;
      case DayOutcome::FAILED:
        ++failed;
        break;
      case DayOutcome::STOPPED:
        stopped = true;
        break;
    }
    output.flush();
    errors.flush();
  }
  const std::size_t not_tried = day_count - downloaded - present - missing - failed;
  fmt::print(output, "{} day{}: {} downloaded, {} already here, {} missing, {} failed{}\n", day_count,
             day_count == 1 ? "" : "s", downloaded, present, missing, failed,
             stopped ? fmt::format(", {} left when stopped", not_tried) : std::string());
  return downloaded + present == day_count ? 0 : 1;
}

}  // namespace

void add_archive_command(CLI::App& app, int& exit_code) {
  auto* archive = app.add_subcommand("archive", "The RBN's public archive of daily spot files");
  archive->require_subcommand(1);
  auto options = std::make_shared<ArchiveFetchOptions>();
  auto* fetch = archive->add_subcommand(
      "fetch",
      "Download the archive's daily files YYYYMMDD.zip into a folder, skipping those already there whole "
      "(exit 1 when a day is missing or failed)");
  fetch->add_option("--from", options->from, "first UTC day, YYYY-MM-DD")->required();
  fetch->add_option("--to", options->to, "last UTC day, YYYY-MM-DD")->required();
  fetch->add_option("--dir", options->dir, "folder for the files (made when missing)")->required();
  fetch->add_option("--base-url", options->base_url, "https address the files lie under, as URL/YYYYMMDD.zip")
      ->capture_default_str();
  fetch->add_option("--ca-file", options->ca_file, "PEM file of a further certificate authority to trust");
  fetch->add_option("--max-file-mb", options->max_file_mb, "largest file accepted, in MB")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  fetch->callback([options, &exit_code] { exit_code = run_archive_fetch(*options, std::cout, std::cerr); });
}

}  // namespace velmaro::cli
