/* A shared library that is not the control: it has no entry point. */
int not_the_control(void) {
    return 1;
}
