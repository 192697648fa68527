"""The files of the system, one module per format, reader and writer side by
side: the free format (``freeformat``), the field notation of the result
files (``fields``), the file list (``file_list``), the seven model input files
and the names file (``model_input``), the result files and logs
(``results``), VTU and PVD (``vtu``) and the commands' output directories
(``outputs``)."""
