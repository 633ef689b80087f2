/*
 * Joins the application title and program version with one space.
 */
#include "ui/text/window_texts.hpp"

#include "core/config.hpp"

namespace velmaro::ui {

std::string window_title() {
  return std::string(APPLICATION_TITLE) + " " + std::string(PROGRAM_VERSION);
}

}  // namespace velmaro::ui
