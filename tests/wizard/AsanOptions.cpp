// Qt WebEngine's own library frees some objects with a mismatched delete; that fault is inside Qt,
// and without this the first web view of a sanitized test run aborts.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
