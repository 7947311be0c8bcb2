// A pixel routine that uses Qt: the walls check must refuse it.
#include <QImage>
