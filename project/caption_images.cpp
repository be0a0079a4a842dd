#include "project/caption_images.h"
