#include "presentation/labels.hpp"
