// Quiets PCI devices before the final memory map: drivers of devices behind bridges are
// disconnected (display controllers excepted) and bridges stop forwarding bus-master DMA.
#pragma once

namespace orvel::efi {

void pci_bridges_stop_dma();

}  // namespace orvel::efi
