#include "feed/content_version.hpp"
