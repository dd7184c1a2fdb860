// The program that makes a precompiled header for the test programs sharing
// it, compiled as they are; it does nothing itself.
int main()
{
    return 0;
}
