#include "resident_fixture.h"
