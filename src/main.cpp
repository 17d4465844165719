/*
 * Starts the program by handing all control to app::run.
 */
#include "app/app.hpp"

int main() { app::run(); }
