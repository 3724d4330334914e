#include "meio/m.h"
#include "cima/privado/p.h"
#include <QWidget>
