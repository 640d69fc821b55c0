// Test-only page: every shared widget in the theme, for the end-to-end
// screenshots. Built only with ZORVS_TEST_PAGES=1.
import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../core/theme/index.css';
import { CenteredToast, GlassButton, GlassCard, GlassInput, ModalOverlay, SelectDropdown, type SelectOption } from '../core/widgets';

const MODELS: SelectOption[] = [
  { value: 'llama3', label: 'Llama 3' },
  { value: 'mistral', label: 'Mistral' },
  { value: 'qwen', label: 'Qwen' },
  { value: 'phi', label: 'Phi' },
];

function Gallery() {
  const [name, setName] = useState('Nova');
  const [secret, setSecret] = useState('');
  const [closedValue, setClosedValue] = useState('mistral');
  const [openValue, setOpenValue] = useState('qwen');
  const [modalOpen, setModalOpen] = useState(true);

  return (
    <div className="min-h-full bg-bg-primary p-8 text-text-primary" data-testid="widget-gallery">
      <h1 className="mb-6 font-display text-3xl text-accent-primary">Widgets</h1>
      <div className="grid grid-cols-2 gap-6">
        <GlassCard className="p-6">
          <h2 className="mb-2 font-display text-xl">Glass card</h2>
          <p className="text-text-secondary">A translucent panel with a faint border.</p>
          <p className="mt-2 font-mono text-sm text-text-tertiary">zorv_3f9a…c21</p>
        </GlassCard>

        <GlassCard className="p-6" variant="elevated">
          <h2 className="mb-4 font-display text-xl">Buttons</h2>
          <div className="flex flex-wrap gap-3">
            <GlassButton>Primary</GlassButton>
            <GlassButton variant="secondary">Secondary</GlassButton>
            <GlassButton variant="danger">Danger</GlassButton>
            <GlassButton variant="ghost">Ghost</GlassButton>
          </div>
          <div className="mt-3 flex flex-wrap items-center gap-3">
            <GlassButton size="sm">Small</GlassButton>
            <GlassButton size="lg">Large</GlassButton>
            <GlassButton loading>Saving</GlassButton>
            <GlassButton disabled>Disabled</GlassButton>
          </div>
        </GlassCard>

        <GlassCard className="p-6">
          <h2 className="mb-4 font-display text-xl">Inputs</h2>
          <div className="flex flex-col gap-4">
            <GlassInput label="Name" value={name} onChange={(e) => setName(e.target.value)} placeholder="Zorv name" />
            <GlassInput
              label="Master password"
              type="password"
              value={secret}
              onChange={(e) => setSecret(e.target.value)}
              placeholder="••••••••"
              error="Password is required"
            />
          </div>
        </GlassCard>

        <GlassCard className="p-6" variant="interactive">
          <h2 className="mb-4 font-display text-xl">Select</h2>
          <div className="flex gap-6">
            <div className="w-40">
              <p className="mb-1 text-xs text-text-tertiary">Closed</p>
              <SelectDropdown options={MODELS} value={closedValue} onChange={setClosedValue} />
            </div>
            <div className="w-40">
              <p className="mb-1 text-xs text-text-tertiary">Open</p>
              <SelectDropdown options={MODELS} value={openValue} onChange={setOpenValue} expanded maxVisible={3} />
            </div>
          </div>
        </GlassCard>
      </div>

      {/* A transformed box becomes the containing block of fixed layers, so the
          toast and the modal stay inside their frames instead of covering the page. */}
      <div className="mt-6 grid grid-cols-2 gap-6">
        <div className="relative h-40 overflow-hidden rounded-xl border border-glass-border transform-gpu">
          <CenteredToast toast={{ message: 'Settings Saved', type: 'success' }} />
        </div>
        <div className="relative h-64 overflow-hidden rounded-xl border border-glass-border transform-gpu">
          {modalOpen ? (
            <ModalOverlay backdrop={50}>
              <GlassCard className="my-auto mx-4 w-full max-w-md p-6">
                <h2 className="mb-2 font-display text-xl">Modal dialog</h2>
                <p className="mb-4 text-text-secondary">A dialog on the full-window layer.</p>
                <div className="flex justify-end gap-3">
                  <GlassButton variant="ghost" onClick={() => setModalOpen(false)}>
                    Cancel
                  </GlassButton>
                  <GlassButton onClick={() => setModalOpen(false)}>OK</GlassButton>
                </div>
              </GlassCard>
            </ModalOverlay>
          ) : null}
        </div>
      </div>
    </div>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Gallery />
  </StrictMode>,
);
