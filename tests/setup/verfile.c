/* A file that carries nothing but a chosen version resource. */
int main(void)
{
    return 0;
}
