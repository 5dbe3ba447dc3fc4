#include "platform/media/media.h"
namespace media {
bool Available() { return true; }
}
