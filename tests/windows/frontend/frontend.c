/* A stand-in for the frontend's executable in the installer check: it only
 * has to exist and carry a version resource (frontend.rc) that differs from
 * ours, so the check can tell which executable telemetry found. */
int main(void)
{
    return 0;
}
