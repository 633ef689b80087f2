#include "presentation/window_texts.hpp"
