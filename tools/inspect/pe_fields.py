"""Prints the PE fields of an image as an independent reader (pefile) sees them, one
"name = 0xvalue" line each, with the names the image inspector uses."""
import sys

import pefile


def main(path):
    pe = pefile.PE(path, fast_load=True)
    out = []
    for name in ("Machine", "NumberOfSections", "TimeDateStamp", "PointerToSymbolTable",
                 "NumberOfSymbols", "SizeOfOptionalHeader", "Characteristics"):
        out.append(("FILE_HEADER." + name, getattr(pe.FILE_HEADER, name)))
    oh = pe.OPTIONAL_HEADER
    for name in ("Magic", "MajorLinkerVersion", "MinorLinkerVersion", "SizeOfCode",
                 "SizeOfInitializedData", "SizeOfUninitializedData", "AddressOfEntryPoint",
                 "BaseOfCode", "BaseOfData", "ImageBase", "SectionAlignment", "FileAlignment",
                 "MajorOperatingSystemVersion", "MinorOperatingSystemVersion",
                 "MajorImageVersion", "MinorImageVersion", "MajorSubsystemVersion",
                 "MinorSubsystemVersion", "Reserved1", "SizeOfImage", "SizeOfHeaders",
                 "CheckSum", "Subsystem", "DllCharacteristics", "SizeOfStackReserve",
                 "SizeOfStackCommit", "SizeOfHeapReserve", "SizeOfHeapCommit", "LoaderFlags",
                 "NumberOfRvaAndSizes"):
        key = "Win32VersionValue" if name == "Reserved1" else name
        out.append(("OPTIONAL_HEADER." + key, getattr(oh, name)))
    for i, d in enumerate(oh.DATA_DIRECTORY):
        out.append(("OPTIONAL_HEADER.DATA_DIRECTORY[%d].VirtualAddress" % i, d.VirtualAddress))
        out.append(("OPTIONAL_HEADER.DATA_DIRECTORY[%d].Size" % i, d.Size))
    for s in pe.sections:
        prefix = "SECTION[%s]." % s.Name.rstrip(b"\0").decode()
        for name in ("VirtualSize", "VirtualAddress", "SizeOfRawData", "PointerToRawData",
                     "PointerToRelocations", "PointerToLinenumbers", "NumberOfRelocations",
                     "NumberOfLinenumbers", "Characteristics"):
            attr = "Misc_VirtualSize" if name == "VirtualSize" else name
            out.append((prefix + name, getattr(s, attr)))
    out.append(("boot_image_header.pe_header_offset", pe.DOS_HEADER.e_lfanew))
    for name, value in out:
        print("%s = 0x%x" % (name, value))
    for w in pe.get_warnings():
        print("warning: " + w)


if __name__ == "__main__":
    main(sys.argv[1])
