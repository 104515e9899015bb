#include "ResourceImages.h"
