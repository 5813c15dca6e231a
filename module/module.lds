/* Partial link of the module: the per-function export entries are merged
 * into one table ordered by name (section names differ only after the
 * common prefix), so it can be searched by bisection. */
SECTIONS
{
    __ksymtab 0 : { *(SORT_BY_NAME(___ksymtab+*)) }
}
