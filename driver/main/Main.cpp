/*
 * Hands the process's arguments to lorvMain and returns its result.
 */
#include "driver/Startup.h"

int main(int argc, char** argv)
{
    return lorvMain(argc, argv);
}
