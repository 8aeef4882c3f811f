// Whether an image file holds all of its image: the toolkit's loader fills a truncated JPEG or PNG with
// grey and reports success, so the viewer checks their structure before showing them.
#pragma once
#include <string>
#include <string_view>

// "" when bytes hold a whole PNG or JPEG, or are of another format (the loader judges those); else why
// the image is incomplete.
std::string ImageDamage(std::string_view bytes);
