/*
 * Program entry point: passes the arguments to KhApplication::Main and returns its exit code.
 */
#include "KhApplication.h"

int main(int argc, char** argv)
{
    return KhApplication::Main(argc, argv);
}
