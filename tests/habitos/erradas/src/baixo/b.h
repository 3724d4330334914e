#include "meio/m.h"
#include <QString>
