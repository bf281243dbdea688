// Velquora Music Player: shows the main window and runs until it is closed.
#include "app/qt/application.h"

int main() { return velquora::app::run(); }
