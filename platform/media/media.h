#pragma once
// The media-graph layer over GStreamer.
#include <QString>
namespace media {
// Placeholder until the layer is built.
bool Available();
}
