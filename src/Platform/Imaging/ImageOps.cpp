#include "ImageOps.h"
