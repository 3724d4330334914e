#include "baixo/b.h"
#include "cima/privado/p.h"
#include <vector>
